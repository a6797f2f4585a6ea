#include "numerics/jacobi.hpp"
