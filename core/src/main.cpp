/*
 * Program entry point; all work is handed to tamsel::run.
 */
#include "lib/run.h"

int main() { tamsel::run(); }
