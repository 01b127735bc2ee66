// Kivo's entry point: builds the platform and runs the application.
#include <cstdio>
#include <cstring>

#include "lib/product.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Kivo %.*s\n", static_cast<int>(kivo::VERSION.size()), kivo::VERSION.data());
        return 0;
    }
    return 0;
}
