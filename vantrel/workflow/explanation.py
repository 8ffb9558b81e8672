"""Explanations of registered models: effects, importance, local explanations."""


class ExplanationSteps:
    """Steps of :class:`Experiment`: Explanations of registered models: effects, importance, local explanations."""

    def _init_steps(self):
        """Set the attributes these steps keep (called by Experiment.__init__)."""
