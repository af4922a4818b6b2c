// spine/spine.h: the interface modules of the component framework. Only
// the plug-in host registration exists yet.
#pragma once

namespace spine {

// Registers the plug-in host interfaces with the framework; later calls do
// nothing.
void spine_module_register();
bool spine_module_registered();

}  // namespace spine
