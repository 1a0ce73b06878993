#pragma once

// 1 when a character is waiting on standard input (it stays there for the
// next getchar), 0 when none is. Never blocks. The terminal is switched to
// non-canonical mode without echo only for the read and put back at once.
int kbhit();
