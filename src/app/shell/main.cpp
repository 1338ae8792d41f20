// quarn-launcher: the launcher's program (launcher_main.h; the switches of test and demo builds:
// launcher_options.h).
//
//   quarn-launcher [--minimized]
//
// Nothing but the call lives here. Library code compiled into this object (a shared pointer's
// release, say) would be exported by the program and stand in for the toolkit's own copies of
// it; in the library it stays the program's own (the link's --exclude-libs).

#include "app/shell/launcher_main.h"

int main(int argc, char** argv) {
    quarn::launcher_main(argc, argv);
}
