// ThreadSanitizer build only. Qt and libdbus are not built with the sanitizer, so the reference
// counts they drop on the D-Bus thread look like races against the same counts dropped inline in
// our code; these reports say nothing about this program and are left out.

extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\n"
           "race:libQt6DBus.so\n"
           "race:libQt6Gui.so\n"
           "race:libdbus-1.so\n"
           "race:libglib-2.0.so\n"
           "deadlock:libdbus-1.so\n";
}
