/*
 * Hands the program to brindlex::run and returns its result as the exit status.
 */
#include "app.hpp"

int main() { return brindlex::run(); }
