#pragma once
// The runtime tests' stand-in application, run as `runtime_tests --host MODE ...`:
//   spawn PROGRAM ARG...      starts PROGRAM through the system launcher
//   start MODEL_ID DATA_DIR   starts the managed server for a model of the
//                             test catalogue (see test_catalogue.h) under DATA_DIR
// It prints the started process's id and a line feed on standard output, then
// waits until it is killed; a failure is printed as "error: " and the text.
namespace tamsel::testing {

int run_host(int argc, char** argv);

}  // namespace tamsel::testing
