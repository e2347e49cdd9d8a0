/*
 * Entry point: passes the arguments to run and returns its status.
 */
#include "desktop/run.hpp"

int main(int argc, char** argv) { return brindlex::run(argc, argv); }
