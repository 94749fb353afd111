namespace analysis {}
