#include "zpl/zpl.h"
