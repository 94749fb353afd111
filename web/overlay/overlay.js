// The overlay page: map, score, counter-strafe coach and team lists, fed only by the shell's
// "overlay:state", "overlay:data" and "overlay:strafe" events.
'use strict';
