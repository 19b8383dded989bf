#include "device/IOSDevice.h"

IOSDevice::IOSDevice() = default;

IOSDevice::~IOSDevice() = default;
