#pragma once
namespace tamsel {

// Assembles the application, hands it to the shell and runs the event loop.
// Never returns; a failed start-up ends the process with status 101.
[[noreturn]] void run();

}  // namespace tamsel
