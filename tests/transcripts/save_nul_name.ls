victim.cfg
