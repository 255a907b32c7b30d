#pragma once
// The program's start-up, loop and shutdown with the real windows (the order is startup_sequence's).

namespace salvor {

// main() of the program: "-autoanswer" answers every question box with its first button (unattended
// runs and tests); "-screenshots FOLDER" shows each window once, saves it as a PNG there and ends.
int runSalvorApplication(int argc, char** argv);

}  // namespace salvor
