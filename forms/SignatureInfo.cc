/*
 * Defines the defaulted constructor and destructor of SignatureInfo out of line.
 */
#include "forms/SignatureInfo.h"

SignatureInfo::SignatureInfo() = default;

SignatureInfo::~SignatureInfo() = default;
