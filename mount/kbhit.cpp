#include "kbhit.h"

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int kbhit() {
    termios saved{};
    bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
    if (flags != -1) fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);

    int c = std::getchar();

    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (flags != -1) fcntl(STDIN_FILENO, F_SETFL, flags);

    if (c == EOF) {
        // "Nothing yet" reads as an error (EAGAIN) in stdio; clear it so the
        // next poll reads the descriptor again.
        std::clearerr(stdin);
        return 0;
    }
    std::ungetc(c, stdin);
    return 1;
}
