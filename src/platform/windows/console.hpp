// The program is a Windows (GUI) program: started from the Start menu or at sign-in it opens no
// console window. Started from a command prompt it then has no standard output either, so its
// answers to --help and --version need the prompt's console.
#pragma once

namespace kivo::platform {

// When standard output leads nowhere, attaches to the console of the process that started this
// one, if it has one, and points standard output and standard error at it. Output that was
// redirected (to a file, a pipe) is left as it is.
void use_parent_console();

}  // namespace kivo::platform
