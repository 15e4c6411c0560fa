// Quarvix: finds files in Amazon S3 by name.
#include "app/shell/launch.h"

int main() { quarvix::launch(); }
