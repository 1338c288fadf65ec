#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

namespace
{
// A window manager defines these atoms; JUCE only looks them up and would set
// properties with an empty atom on a bare X server. The connection stays open
// so the server keeps them for the whole run.
class WindowManagerAtoms
{
public:
    WindowManagerAtoms()
    {
        library = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr || std::getenv ("DISPLAY") == nullptr)
            return;
        using Open = void* (*) (const char*);
        using Intern = unsigned long (*) (void*, const char*, int);
        using Flush = int (*) (void*);
        auto open = reinterpret_cast<Open> (::dlsym (library, "XOpenDisplay"));
        auto intern = reinterpret_cast<Intern> (::dlsym (library, "XInternAtom"));
        auto flush = reinterpret_cast<Flush> (::dlsym (library, "XFlush"));
        if (open == nullptr || intern == nullptr || flush == nullptr || (display = open (nullptr)) == nullptr)
            return;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
                                  "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                                  "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS",
                                  "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "KWM_WIN_DECORATION", "_WIN_HINTS" })
            intern (display, name, 0);
        flush (display);
    }

    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            if (auto close = reinterpret_cast<int (*) (void*)> (::dlsym (library, "XCloseDisplay")))
                close (display);
        if (library != nullptr)
            ::dlclose (library);
    }

private:
    void* library = nullptr;
    void* display = nullptr;
};
} // namespace

// The plug-in keeps caches and presets under the user's folders; the host
// test points HOME and the XDG folders at a temporary folder of its own.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    std::string pattern = (std::filesystem::temp_directory_path() / "kestravol-host-XXXXXX").string();
    const char* home = ::mkdtemp (pattern.data());
    if (home == nullptr)
        return 2;
    const std::filesystem::path root (home);
    ::setenv ("HOME", home, 1);
    ::setenv ("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
    ::setenv ("XDG_DATA_HOME", (root / ".local" / "share").c_str(), 1);
    ::setenv ("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);

    int result = 0;
    {
        const WindowManagerAtoms atoms;
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all (root, ignored);
    return result;
}
