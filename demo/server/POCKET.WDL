Demo window library: the window runtime shipped with the server runs it.
