// harnwick.cpp - the disclaimer service program.
#include "service/harnwick_service.h"

int main(int argc, char** argv) {
  return drelm::service::HarnwickMain(argc, argv, drelm::service::DefaultServiceHelpers());
}
