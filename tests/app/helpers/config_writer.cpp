// Writes "<prefix>.k<i>=<i>" for i below <count> into the user layer file
// <path>, one set per key, to race other writers of the same file.
// Exit status 0 when every write succeeded.
#include <cstdlib>
#include <string>

#include "app/config/config_store.h"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    app::config_store_t store;
    store.add_file_layer(app::config_layer_user, argv[1]);
    const int count = atoi(argv[3]);
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const std::string key = std::string(argv[2]) + ".k" + std::to_string(i);
        if (!store.set(app::config_layer_user, key.c_str(), std::to_string(i).c_str()))
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
