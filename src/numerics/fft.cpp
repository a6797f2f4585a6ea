#include "numerics/fft.hpp"
