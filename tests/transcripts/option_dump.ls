catalog.dump
