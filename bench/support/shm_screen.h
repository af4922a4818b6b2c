// bench/support/shm_screen.h: one full-screen shared-memory image on an X
// display's root window, for the benchmarks that put corpus frames on a
// display frame by frame (XShmPutImage, then XSync).
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <string>

#include "codec/image_buffer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace bench {

struct shm_screen_t {
    shm_screen_t(const std::string& name, int w, int h) : width(w), height(h) {
        display = XOpenDisplay(name.c_str());
        if (!display || !XShmQueryExtension(display))
            return;
        const int screen = DefaultScreen(display);
        image = XShmCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, nullptr,
                                &info, width, height);
        if (!image)
            return;
        info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
        if (info.shmid < 0)
            return;
        info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        info.readOnly = False;
        attached = XShmAttach(display, &info);
        XSync(display, False);
        // Gone once both sides detach.
        shmctl(info.shmid, IPC_RMID, nullptr);
        gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
    }
    ~shm_screen_t() {
        if (attached)
            XShmDetach(display, &info);
        if (image) {
            if (image->data)
                shmdt(image->data);
            image->data = nullptr;
            XDestroyImage(image);
        }
        if (gc)
            XFreeGC(display, gc);
        if (display)
            XCloseDisplay(display);
    }
    shm_screen_t(const shm_screen_t&) = delete;
    shm_screen_t& operator=(const shm_screen_t&) = delete;
    bool ready() const { return attached && gc; }

    void put(const codec::image_buffer_t& frame) {
        for (uint32_t y = 0; y < frame.height(); ++y)
            std::memcpy(image->data + size_t(y) * image->bytes_per_line, frame.row(y),
                        size_t(frame.width()) * 4);
        XShmPutImage(display, DefaultRootWindow(display), gc, image, 0, 0, 0, 0, width, height,
                     False);
        XSync(display, False);
    }

    int width;
    int height;
    Display* display = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    GC gc = nullptr;
    bool attached = false;
};

}  // namespace bench
