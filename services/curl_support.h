#pragma once

#include "transport_error.h"

#include <curl/curl.h>

// What the program's two HTTP clients share about libcurl.

// Initialises libcurl once per process, before the first handle is made.
void initialiseCurlOnce();

// The transport failure a libcurl result stands for; every kind has a fixed text without the URL.
TransportError::Kind curlTransportErrorKind(CURLcode code);
