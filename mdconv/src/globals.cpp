/*
 * Defines process-wide integers that all start at 0.
 */
#include "mdconv/conversion.h"

int16_t isSecure = 0;
int16_t isPrint = 0;
int32_t printLevel = 0;
int16_t currentParentId = 0;
int16_t isTargetIncomplete = 0;
