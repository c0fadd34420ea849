// Desktop bridge and launcher guard, injected at document start into every window the shell builds.
