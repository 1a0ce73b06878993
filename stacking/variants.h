// The per-frame steps and final saves of the four programs.
#pragma once

#include "passes.h"
#include "stack.h"

// Automatic maximum after every frame, written as "PileMore_%04d.raw"
// (with --sum: one sum). depth: files read and written at once (1: one
// file after the other; 0: as many as suit the job's threads).
StackHooks batch_hooks(int depth = 0);
// PileBatch's row of the family table (its options included).
extern const StackProgram kPileBatch;

// Automatic maximum after every frame, one AVI frame each (window "Write").
StackHooks reel_hooks();

// Interactive review with template alignment; merge is the stack's rule.
// Stack files "PileUp_%04d.raw".
StackHooks review_hooks(Merge merge);
// The row of a review program (PileUp, PileMore): the two differ only in
// their name and their merge.
StackProgram review_program(const char *name);
