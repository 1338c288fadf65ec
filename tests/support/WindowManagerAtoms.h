#pragma once

#include <cstdlib>
#include <dlfcn.h>

namespace veldmoran::test
{
// The bare virtual X server of the window tests has no window manager, so the atoms a desktop
// window's protocols name do not exist, and the framework (which only looks them up) would send
// atom 0 and be shut down by the server. Creating them before the framework opens its display
// lets a test show real windows and menus. The connection stays open for the life of the
// process, so the server never resets and forgets them. Declare one at namespace scope: it must
// run before main.
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;
        auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        using Flush = int (*) (void*);
        auto open = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
        auto flush = reinterpret_cast<Flush> (dlsym (x11, "XFlush"));
        if (open == nullptr || intern == nullptr || flush == nullptr)
            return;
        if (display == nullptr)
            display = open (nullptr);
        if (display != nullptr)
        {
            for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_STATE" })
                intern (display, name, 0);
            flush (display);
        }
    }

    // Held for the life of the process, so the open connection is still reachable (not a
    // leak) at exit.
    static inline void* display = nullptr;
};
} // namespace veldmoran::test
