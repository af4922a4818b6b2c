// tests/ui/lsan_gtk.cpp: what LeakSanitizer may ignore in the GUI tests and
// the gallery. GTK, GDK, GLib's type system, Pango, fontconfig and cairo
// keep caches and type data for the life of the process and never free
// them at exit; none of it is ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libpangocairo-1.0.so\n"
           "leak:libcairo.so\n"
           "leak:libgdk_pixbuf-2.0.so\n"
           "leak:libX11.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libatk-1.0.so\n"
           "leak:libatk-bridge-2.0.so\n";
}
