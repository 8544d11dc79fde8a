/*
 * Included before every file of the stretched kit (-include): each step of the time channel's
 * handoff, VORLIK_TIME_STEP(label), calls the stretch with its label. Defined here rather than on
 * the compiler's command line, where CMake drops a function-style definition that holds a '#'.
 */
#ifndef VORLIK_TEST_STRETCH_H
#define VORLIK_TEST_STRETCH_H

/* Now and then holds the caller for a moment: a few to a few hundred microseconds. */
void vorlik_test_stretch(const char* label);

#define VORLIK_TIME_STEP(label) vorlik_test_stretch(#label)

#endif /* VORLIK_TEST_STRETCH_H */
