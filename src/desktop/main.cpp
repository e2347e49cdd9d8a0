#include "desktop/run.hpp"

int main() { return brindlex::run(); }
