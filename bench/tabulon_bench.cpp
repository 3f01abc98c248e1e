#include <iostream>

int main() {
    std::cerr << "tabulon-bench: not built yet\n";
    return 1;
}
