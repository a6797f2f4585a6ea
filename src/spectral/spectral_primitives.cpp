#include "spectral/spectral_primitives.hpp"
