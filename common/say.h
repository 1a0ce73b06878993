// One writer for every message the programs print, so that tests of the
// rules can capture what a handler says. Each message is flushed at once:
// the programs are read line by line through pipes.
#pragma once

#include <string>

// printf-style; the format carries its own line end where the message has one.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// puts-style: the text and a line end.
void sayln(const char *text);

// Tests: collect messages in memory instead of printing them.
void say_capture_begin();
std::string say_capture_end();
