"result \0 with \u0100 " + user + x;
