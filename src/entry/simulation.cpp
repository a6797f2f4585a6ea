#include "entry/simulation.hpp"
