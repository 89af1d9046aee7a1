// The public rendering interface of the ZPL library.
#pragma once
