#include "numerics/deviates.hpp"
