#pragma once
// The operator window's whole start-up and message loop, shared by the program and by the
// start-up benchmark (which leaves after the first show), so both run the same code.
int runOperatorWindow(int argc, char** argv, bool quitAfterFirstShow);

// What start-up does to the application object before the window is made: its names, the
// stand-in fonts, and the window's font for the whole program. Needs the application object.
void prepareOperatorApplication();
