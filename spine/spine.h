// spine/spine.h: the plug-in host module's registration with the component
// framework (its families: spine/spine_module.h).
#pragma once

namespace spine {

// Registers the module's proxy, invoker and value-holder factories. Every
// call replaces the factories under the same IDs, so a later run leaves one
// factory per ID; safe from any thread.
void spine_module_register();
// True once spine_module_register has run in this process.
bool spine_module_registered();

}  // namespace spine
