#include "spectral/alias_sum.hpp"
