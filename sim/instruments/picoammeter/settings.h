// SPDX-License-Identifier: MIT
#pragma once
// What the picoammeter's commands set, and a reading as it keeps one.
#include <optional>
#include <string>

namespace sim {

// The settings a user saves with L1 and a device clear brings back. These values are the factory
// setup, which power-up and L0 give.
struct Setup {
    int display = 0;        // A0 normal, A1 dim, A2 off
    int readingSource = 0;  // B0 latest conversion, B1 next stored, B2 whole store, B3 largest, B4 smallest
    bool zeroCheck = true;  // C1: input shunted, the reading is the input offset alone
    int function = 0;       // F0 amperes, F1 V/I ohms
    int format = 0;         // G0..G3 text with or without prefix and location suffix; G4..G7 binary
    int eoi = 0;            // K0..K3: EOI with the last byte unless K1 or K3
    int mask = 0;           // M: the status byte conditions that request service
    int storeSize = 0;      // N0 wrap-around store, N1..N512 that many readings then stop
    bool filter = false;    // P1: the mean of the last four conversions
    double interval = 0.0;  // Q seconds between the conversions of a continuous series
    int range = 0;          // R0 auto, R1..R7 fixed ranges 2 nA .. 2 mA
    int integration = 1;    // S0 fast, 4 1/2 digits; S1 line cycle, 5 1/2 digits
    int triggerMode = 0;    // T0..T7: talk, GET, X, external; continuous or one-shot
    double volts = 0.0;     // V
    int sourceRange = 0;    // 0: 50 V, 1: 500 V
    int limit = 1;          // 0: 25 uA, 1: 2.5 mA
    double delay = 0.0;     // W seconds from trigger to conversion
    int terminator = 0;     // Y0 CR LF, Y1 LF CR, Y2 CR, Y3 LF, Y4 none
};

// Everything commands set: the setup plus what no saved setup brings back.
struct Config {
    Setup setup;
    bool operate = false;                  // O1; in standby the output carries no voltage
    std::optional<double> zeroCorrection;  // stored by C2 and subtracted from every later reading
    bool rel = false;                      // Z1
    double relCurrent = 0.0;               // baselines Z1 took from the reading at that moment
    double relOhms = 0.0;
    std::optional<std::string> displayText;  // D<text>
};

// One conversion as the instrument keeps it: formatted when it is sent, in the format then in force.
struct Reading {
    double value = 0.0;  // amperes or ohms, at the resolution it was taken with
    char status = 'N';   // N normal, Z rel, O overflow, C zero check, L source at its current limit
    bool ohms = false;
    bool overflow = false;
    int digits = 5;    // significant digits: 5 for 4 1/2, 6 for 5 1/2
    int location = 0;  // place in the data store, 0 for a live reading
    int range = 1;     // the current range it was taken on
};

}  // namespace sim
