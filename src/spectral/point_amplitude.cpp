#include "spectral/point_amplitude.hpp"
