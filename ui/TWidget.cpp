#include "ui/TWidget.h"
