// tests/ui/demo_scene.h: runs one scene of a GUI demo helper as a process
// of its own, as an ordinary user (uid 65534) when the test runs as root,
// and keeps its screenshot with the others under <build>/ui-screenshots.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace test {

struct demo_scene_run_t {
    int exit_code = -1;
    std::string output;
    bool shot_written = false;
};

// `helper` --scene `scene` --shot <home>/<prefix>_<scene>.png on `display`,
// with HOME and XDG_RUNTIME_DIR in `home` (writable by uid 65534); the
// shot is copied to `shots` under the same name.
inline demo_scene_run_t run_demo_scene(const std::string& display, const std::string& home,
                                       const std::string& helper, const std::string& prefix,
                                       const std::string& scene, const std::string& shots) {
    const std::string name = prefix + "_" + scene + ".png";
    const std::string shot = home + "/" + name;
    std::vector<std::string> argv;
    if (geteuid() == 0)
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string& a :
         {std::string("/usr/bin/env"), "DISPLAY=" + display, std::string("NO_AT_BRIDGE=1"),
          "HOME=" + home, "XDG_RUNTIME_DIR=" + home, helper, std::string("--scene"), scene,
          std::string("--shot"), shot})
        argv.push_back(a);
    child_options_t options;
    options.capture_output = true;
    child_process_t demo(argv, options);
    demo_scene_run_t run;
    if (!demo.started())
        return run;
    run.output = demo.read_all();
    run.exit_code = demo.wait_exit();
    run.shot_written = std::filesystem::exists(shot);
    std::error_code ignored;
    std::filesystem::copy_file(shot, shots + "/" + name,
                               std::filesystem::copy_options::overwrite_existing, ignored);
    return run;
}

}  // namespace test
