#pragma once

#include "services/chat_screen_key_manager.h"
