#include "spectral/cell_average.hpp"
