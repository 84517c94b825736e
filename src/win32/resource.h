#pragma once

// Resource ids of Vintrel.exe, shared by the resource script and the window.
#define kMainIcon 1
#define kPictureResource 101
