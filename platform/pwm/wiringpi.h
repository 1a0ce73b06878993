// The GPIO and hardware-PWM calls the mount programs and the pan/tilt
// follower make, with BCM pin numbers. Two backends implement them: Linux
// sysfs PWM on the board (channel 0 on BCM 18, channel 1 on BCM 13) and a
// simulation that records every call (see pwm_sim.h). The build option
// SUITE_PWM_BACKEND chooses which one the target suite_pwm holds.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Pin modes.
#define INPUT 0
#define OUTPUT 1
#define PWM_OUTPUT 2

// PWM modes: mark-space and balanced.
#define PWM_MODE_MS 0
#define PWM_MODE_BAL 1

// Prepares the GPIO/PWM access; 0 on success, -1 when the PWM unit cannot be reached.
int wiringPiSetupGpio(void);
// PWM_OUTPUT makes the pin drive its PWM channel; INPUT stops it driving.
void pinMode(int pin, int mode);
void pwmSetMode(int mode);
// Divisor of the 19.2 MHz PWM base clock, shared by both channels.
void pwmSetClock(int divisor);
// Counts per period, shared by both channels.
void pwmSetRange(unsigned int range);
// Pulse length in counts.
void pwmWrite(int pin, int value);

#ifdef __cplusplus
}
#endif
