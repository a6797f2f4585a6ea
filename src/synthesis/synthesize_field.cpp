#include "synthesis/synthesize_field.hpp"
