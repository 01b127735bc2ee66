// Kivo's entry point on Windows. The desktop parts (hooks, typing, clipboard, tray, sound, web
// views) come to this build step by step; until then the program answers its command line and
// says plainly that it cannot run yet.
#include <cstdio>

#include "app/command_line.hpp"
#include "platform/product.hpp"

int main(int argc, char** argv) {
    auto command = kivo::parse_command_line(argc, argv, kivo::VERSION);
    if (command.action != kivo::CommandLineAction::Run) {
        bool error = command.action == kivo::CommandLineAction::Error;
        std::fputs(command.message.c_str(), error ? stderr : stdout);
        return kivo::exit_code(command.action);
    }
    std::fputs("kivo: this Windows build has no desktop yet (only --version and --help work)\n",
               stderr);
    return 1;
}
