"""Inherent interpretation of EBM, GAMI-Net and ReLU-DNN models."""


class InterpretationSteps:
    """Steps of :class:`Experiment`: Inherent interpretation of EBM, GAMI-Net and ReLU-DNN models."""

    def _init_steps(self):
        """Set the attributes these steps keep (called by Experiment.__init__)."""
