/*
 * Trims a booking text in place, ending it where TrimmedRight ends.
 */
#include "db/BewRecord.h"

#include <cstring>

char* TrimRight(char* text) {
  text[TrimmedRight(text).size()] = '\0';
  return text;
}
