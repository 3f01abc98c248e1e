#include "tabulon/file_size_signal.h"

#include <signal.h>

namespace tabulon {

void ignore_file_size_signal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);  // fails only for a signal that does not exist
}

}  // namespace tabulon
