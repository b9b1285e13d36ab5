// WebView2.h includes <EventToken.h>, as the Windows SDK spells it; mingw-w64
// ships the same declarations (EventRegistrationToken) as <eventtoken.h>, and
// the cross build runs on a case-sensitive file system.
#pragma once
#include <eventtoken.h>
