#include "numerics/cubature.hpp"
